// quotesctl and secrets: inputs that keep them off the command line, warnings when they are on
// it, exports without them, the key file and its change.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "CSecretBox.h"
#include "CSecretKeyFile.h"
#include "QuotesctlRunner.h"

namespace {

const QByteArray kMarker = "Ctl-Marker-Pw-93be";

}  // namespace

class TestQuotesctlSecrets : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QuotesctlRunner::Result ctl(const QStringList& arguments,
                                const QByteArray& input = QByteArray()) {
        return QuotesctlRunner::run(
            QStringList{QStringLiteral("--data"), m_dir->path()} + arguments, input);
    }

    QString keyFile() const { return CSecretKeyFile::defaultPath(m_dir->path()); }

    static QStringList addArguments() {
        return {"sources",   "add",      "--platform", "10000", "--trade-type", "2",
                "--address", "10.9.8.7", "--port",     "9000",  "--user",       "u"};
    }

    QJsonObject onlySource() {
        const auto r = ctl({"sources", "list", "--json"});
        const QJsonArray all = QJsonDocument::fromJson(r.out).array();
        return all.size() == 1 ? all.at(0).toObject() : QJsonObject();
    }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    static bool warns(const QuotesctlRunner::Result& r) { return r.err.contains("warning"); }

private slots:
    void init() {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void passwordFromAFile() {
        const QString file = writeFile(QStringLiteral("pw"), kMarker + "\n");
        const auto r = ctl(addArguments() + QStringList{"--password-file", file});
        QCOMPARE(r.code, 0);
        QVERIFY2(!warns(r), r.err.constData());
        QCOMPARE(onlySource().value("password").toString().toUtf8(), kMarker);
    }

    void passwordFromStandardInput() {
        QCOMPARE(ctl(addArguments()).code, 0);
        const QString id = QString::number(onlySource().value("id").toInt());
        const auto r = ctl({"sources", "modify", id, "--password-file", "-"}, kMarker + "\r\n");
        QCOMPARE(r.code, 0);
        QVERIFY2(!warns(r), r.err.constData());
        QCOMPARE(onlySource().value("password").toString().toUtf8(), kMarker);
        QCOMPARE(onlySource().value("address").toString(), QStringLiteral("10.9.8.7"));
    }

    void passwordOnTheCommandLineWorksButWarns() {
        const auto r = ctl(addArguments() + QStringList{"--password", QString::fromUtf8(kMarker)});
        QCOMPARE(r.code, 0);
        QVERIFY(warns(r));
        QVERIFY(r.err.contains("--password-file"));
        QCOMPARE(onlySource().value("password").toString().toUtf8(), kMarker);
    }

    void passwordAndPasswordFileExcludeEachOther() {
        const QString file = writeFile(QStringLiteral("pw"), kMarker);
        const auto r =
            ctl(addArguments() + QStringList{"--password", "x", "--password-file", file});
        QCOMPARE(r.code, 2);
        QVERIFY(onlySource().isEmpty());
    }

    void passwordFileThatIsNotUtf8IsRefused() {
        const QString file = writeFile(QStringLiteral("pw"), QByteArray("ab\xff\xfe\n"));
        const auto r = ctl(addArguments() + QStringList{"--password-file", file});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("UTF-8"), r.err.constData());
        QCOMPARE(QJsonDocument::fromJson(ctl({"sources", "list", "--json"}).out).array().size(), 0);
    }

    void tokenFromStandardInput() {
        auto r = ctl({"token", "set", "-"}, "TokenFromInput42\n");
        QCOMPARE(r.code, 0);
        QVERIFY2(!warns(r), r.err.constData());
        QCOMPARE(ctl({"token", "show"}).out, QByteArray("TokenFromInput42\n"));
        r = ctl({"token", "set", "TokenInArgv7"});
        QCOMPARE(r.code, 0);
        QVERIFY(warns(r));
        QCOMPARE(ctl({"token", "show"}).out, QByteArray("TokenInArgv7\n"));
    }

    void onlyOneInputFromStandardInput() {
        const QStringList remote = {"--server", "127.0.0.1:1",           "--login",
                                    "admin",    "--login-password-file", "-"};
        auto r = QuotesctlRunner::run(remote + QStringList{"token", "set", "-"}, "a\nb\n");
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains("standard input"));
        r = QuotesctlRunner::run(
            remote + QStringList{"sources", "modify", "1", "--password-file", "-"}, "a\nb\n");
        QCOMPARE(r.code, 2);
        r = QuotesctlRunner::run(remote + QStringList{"import", "-"}, "a\n{}\n");
        QCOMPARE(r.code, 2);
    }

    void passwordInADatabaseUrlWarns() {
        const auto r = QuotesctlRunner::run(
            {"--db", "postgresql://quotes:UrlSecret1@127.0.0.1:1/quotes", "sources", "list"});
        QCOMPARE(r.code, 3);
        QVERIFY(warns(r));
        QVERIFY(r.err.contains(".pgpass"));
        const auto quiet =
            QuotesctlRunner::run({"--db", "postgresql://quotes@127.0.0.1:1/quotes", "ping"});
        QCOMPARE(quiet.code, 3);
        QVERIFY2(!warns(quiet), quiet.err.constData());
    }

    void exportCarriesSecretsUnlessToldNot() {
        QCOMPARE(ctl(addArguments() + QStringList{"--password-file", "-"}, kMarker).code, 0);
        QCOMPARE(ctl({"token", "set", "-"}, "ExportToken5\n").code, 0);
        auto r = ctl({"export"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(kMarker));
        QVERIFY(r.out.contains("ExportToken5"));
        r = ctl({"export", "--no-secrets"});
        QCOMPARE(r.code, 0);
        QVERIFY(!r.out.contains(kMarker));
        QVERIFY(!r.out.contains("ExportToken5"));
        const QJsonObject document = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(document.value("sources").toArray().size(), 1);
        QVERIFY(document.value("level2Token").isNull());
    }

    // --no-secrets leaves the password hashes out too; importing it keeps the stored ones.
    void exportWithoutSecretsHoldsNoHashes() {
        QCOMPARE(
            ctl({"accounts", "password", "viewer", "--password-file", "-"}, "Viewer-Pw-3e71a\n")
                .code,
            0);
        QVERIFY(ctl({"export"}).out.contains("$argon2id$"));
        const auto r = ctl({"export", "--no-secrets", "--output", m_dir->filePath("plain.json")});
        QCOMPARE(r.code, 0);
        QFile file(m_dir->filePath("plain.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(!text.contains("$argon2id$"));
        QVERIFY(!text.contains("passwordHash"));
        const QByteArray hashes = ctl({"export"}).out;
        QCOMPARE(ctl({"import", m_dir->filePath("plain.json")}).code, 0);
        const QJsonArray before = QJsonDocument::fromJson(hashes).object().value("users").toArray();
        const QJsonArray after =
            QJsonDocument::fromJson(ctl({"export"}).out).object().value("users").toArray();
        QCOMPARE(after, before);
    }

    // A real import's backup is sealed; import restores it with the data's key, or the key named.
    void sealedBackupRestoresWithTheKey() {
        QCOMPARE(ctl(addArguments() + QStringList{"--password-file", "-"}, kMarker).code, 0);
        const QString document = m_dir->filePath("document.json");
        QCOMPARE(ctl({"export", "--output", document}).code, 0);
        QCOMPARE(ctl({"sources", "delete", onlySource().value("id").toVariant().toString()}).code,
                 0);
        auto r = ctl({"import", document});
        QCOMPARE(r.code, 0);
        const QString backup = QString::fromUtf8(r.out.split('\n').front().mid(7));
        QFile file(backup);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(kMarker));
        QCOMPARE(onlySource().value("password").toString().toUtf8(), kMarker);

        // Restoring the backup brings back the state it saved: no source.
        r = ctl({"import", backup});
        QCOMPARE(r.code, 0);
        QVERIFY(onlySource().isEmpty());
        // Another key cannot open it; the right one named by --key can.
        const QString other = m_dir->filePath("other.key");
        CSecretKeyFile::write(other, CSecretBox::generate());
        r = ctl({"import", backup, "--key", other});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("密钥与备份不符"), r.err.constData());
        r = ctl({"import", "--dry-run", backup, "--key", keyFile()});
        QCOMPARE(r.code, 0);
    }

    void rekeyKeepsThePasswords() {
        QCOMPARE(ctl(addArguments() + QStringList{"--password-file", "-"}, kMarker).code, 0);
        const QByteArray before = CSecretKeyFile::read(keyFile()).key();
        const auto r = ctl({"rekey"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(keyFile().toUtf8()));
        QVERIFY(CSecretKeyFile::read(keyFile()).key() != before);
        QCOMPARE(onlySource().value("password").toString().toUtf8(), kMarker);
        // On record as a local change, with the operating-system user.
        const QJsonArray recorded =
            QJsonDocument::fromJson(ctl({"audit", "--action", "rekey", "--json"}).out).array();
        QCOMPARE(recorded.size(), 1);
        QVERIFY2(recorded.at(0).toObject().value("local").toBool(),
                 QJsonDocument(recorded).toJson().constData());
        const auto remote = QuotesctlRunner::run({"--server", "127.0.0.1:1", "--login", "admin",
                                                  "--login-password-file", "/dev/null", "rekey"});
        QCOMPARE(remote.code, 2);
    }

    void missingOrOtherKeyCannotOpen() {
        QCOMPARE(ctl(addArguments() + QStringList{"--password-file", "-"}, kMarker).code, 0);
        const QString saved = m_dir->filePath(QStringLiteral("saved.key"));
        QVERIFY(QFile::rename(keyFile(), saved));
        auto r = ctl({"sources", "list"});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("缺少密钥文件"), r.err.constData());
        CSecretKeyFile::write(keyFile(), CSecretBox::generate());
        r = ctl({"sources", "list"});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("与数据库不符"), r.err.constData());
        QVERIFY(!r.out.contains(kMarker));
        // Named by the option, the right key opens it.
        r = ctl({"--secrets-key", saved, "sources", "list", "--json"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(kMarker));
    }

    void helpDocumentsTheSecretInputs() {
        const auto r = QuotesctlRunner::run({"--help"});
        QCOMPARE(r.code, 0);
        for (const char* text : {"--password-file FILE|-", "token set -", ".pgpass", "PGPASSFILE",
                                 "--no-secrets", "rekey", "--secrets-key"})
            QVERIFY2(r.out.contains(text), text);
    }
};

QTEST_GUILESS_MAIN(TestQuotesctlSecrets)
#include "tst_quotesctl_secrets.moc"
