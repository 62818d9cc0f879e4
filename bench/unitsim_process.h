#pragma once
// A simulated unit in its own process, as at a bench: daltoven-unitsim with the options given,
// serving until the object goes.

#include <QProcess>
#include <QStringList>

#include <stdexcept>

class TUnitSim {
public:
    explicit TUnitSim(const QStringList& options) {
        FProcess.setStandardErrorFile(QProcess::nullDevice());
        FProcess.start(DV_UNITSIM_PATH, options);
        if (!FProcess.waitForStarted(10000))
            throw std::runtime_error("daltoven-unitsim did not start");
        while (!FProcess.canReadLine())
            if (!FProcess.waitForReadyRead(10000))
                throw std::runtime_error("daltoven-unitsim named no port");
        FPort = FProcess.readLine().trimmed();
    }
    ~TUnitSim() {
        FProcess.terminate();
        FProcess.waitForFinished(10000);
    }
    TUnitSim(const TUnitSim&) = delete;
    TUnitSim& operator=(const TUnitSim&) = delete;
    const QString& Port() const { return FPort; }

private:
    QProcess FProcess;
    QString FPort;
};
