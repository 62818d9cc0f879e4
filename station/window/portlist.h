#pragma once
// The bench's ports in the station window: every port present, each with what it is, and the
// chosen ones ticked. A chosen port stays in the list while its adapter is away: it is still
// the bench's. The list follows adapters as they come and go in /dev.

#include <QListWidget>

#include <string>
#include <vector>

class TPortList : public QListWidget {
    Q_OBJECT
public:
    explicit TPortList(QWidget* parent = nullptr);

    // Ticks these ports (and lists them, present or not).
    void Choose(const QStringList& ports);
    std::vector<std::string> ChosenPorts() const;
    QStringList ChosenNames() const;
    void Refresh();
};
