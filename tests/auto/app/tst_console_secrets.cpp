// The console's data directory is its owner's alone from the first start, and a password in a
// database URL is warned about.

#include <sys/stat.h>

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

unsigned modeOf(const QString& path) {
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

struct Run {
    int code = -1;
    QByteArray err;
};

Run console(const QStringList& arguments) {
    QProcess process;
    process.start(qEnvironmentVariable("QUOTES_BINARY_DIR") + QStringLiteral("/bin/quotes-console"),
                  arguments);
    Run run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError();
    return run;
}

}  // namespace

class TestConsoleSecrets : public QObject {
    Q_OBJECT

private slots:
    void newDataDirectoryIsPrivateAndUrlPasswordWarns() {
        QTemporaryDir base;
        const QString data = base.filePath(QStringLiteral("data"));
        // The database cannot be reached: the console stops after preparing its directory.
        const Run run =
            console({"--data", data, "--db", "postgresql://quotes:UrlSecret9@127.0.0.1:1/quotes",
                     "--screenshot", base.filePath(QStringLiteral("shots"))});
        QVERIFY(run.code != 0);
        QVERIFY2(run.err.contains("warning") && run.err.contains(".pgpass"), run.err.constData());
        QCOMPARE(modeOf(data), 0700u);
        QDirIterator it(data, QDir::Files | QDir::Hidden);
        int files = 0;
        while (it.hasNext()) {
            const QString file = it.next();
            QVERIFY2(modeOf(file) == 0600u, qPrintable(file));
            ++files;
        }
        QVERIFY(files >= 1);  // the log at least
    }

    void urlWithoutPasswordDoesNotWarn() {
        QTemporaryDir base;
        const Run run = console({"--data", base.filePath(QStringLiteral("data")), "--db",
                                 "postgresql://quotes@127.0.0.1:1/quotes", "--screenshot",
                                 base.filePath(QStringLiteral("shots"))});
        QVERIFY(run.code != 0);
        QVERIFY2(!run.err.contains("warning"), run.err.constData());
    }

    void existingLooseDirectoryIsTightened() {
        QTemporaryDir base;
        const QString data = base.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        ::chmod(QFile::encodeName(data).constData(), 0755);
        QFile loose(data + QStringLiteral("/console.ini"));
        QVERIFY(loose.open(QIODevice::WriteOnly));
        loose.close();
        ::chmod(QFile::encodeName(loose.fileName()).constData(), 0644);
        console({"--data", data, "--db", "postgresql://quotes@127.0.0.1:1/quotes", "--screenshot",
                 base.filePath(QStringLiteral("shots"))});
        QCOMPARE(modeOf(data), 0700u);
        QCOMPARE(modeOf(loose.fileName()), 0600u);
    }
};

QTEST_GUILESS_MAIN(TestConsoleSecrets)
#include "tst_console_secrets.moc"
