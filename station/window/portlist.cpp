/*
 * Keeps a checkable list of serial ports in which each item shows the port name with its
 * description, while the bare name is stored in the item's UserRole data. Refresh rebuilds the
 * items from the ports the system enumerates. Ticked ports that are no longer present are placed
 * first, so they keep their ticks. A watcher on /dev calls Refresh whenever that directory
 * changes. Choose only adds ticked items, and the list becomes whole at the next Refresh.
 * ChosenNames reads the ticks back from the stored names, and ChosenPorts turns those names into
 * file names.
 */
#include "station/window/portlist.h"

#include "platform/comport.h"

#include <QFileSystemWatcher>

namespace {

constexpr int ListHeight = 130;

// File names are the user's own: the local 8-bit encoding, as the system gives them.
std::string FileName(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

} // namespace

TPortList::TPortList(QWidget* parent) : QListWidget(parent) {
    setObjectName("portList");
    setMaximumHeight(ListHeight);
    auto* watcher = new QFileSystemWatcher(QStringList{"/dev"}, this);
    // Refresh runs on every change in /dev, such as an adapter being plugged in or pulled out. The
    // constructor does not refresh, so the owner calls Refresh itself after Choose.
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Refresh(); });
}

void TPortList::Choose(const QStringList& ports) {
    for (const QString& port : ports) {
        auto* item = new QListWidgetItem(port, this);
        // The bare name is kept in the data because Refresh later adds a description to the shown
        // text; ChosenNames reads only this data.
        item->setData(Qt::UserRole, port);
        item->setCheckState(Qt::Checked);
    }
}

QStringList TPortList::ChosenNames() const {
    QStringList chosen;
    for (int i = 0; i < count(); ++i)
        if (item(i)->checkState() == Qt::Checked)
            chosen << item(i)->data(Qt::UserRole).toString();
    return chosen;
}

std::vector<std::string> TPortList::ChosenPorts() const {
    std::vector<std::string> ports;
    for (const QString& port : ChosenNames())
        ports.push_back(FileName(port));
    return ports;
}

void TPortList::Refresh() {
    QStringList names;
    for (const std::string& port : EnumComPorts())
        names << QString::fromLocal8Bit(port.c_str());
    // The ticks are read before clear() wipes them, and they decide which rebuilt items are
    // ticked.
    const QStringList chosen = ChosenNames();
    QStringList away;
    for (const QString& port : chosen)
        if (!names.contains(port))
            away << port;
    // Example: ticked {A, B} and present {B, C} give away {A}, so the list becomes A, B, C with A
    // and B ticked.
    names = away + names;
    // Clearing and re-ticking items would otherwise emit itemChanged for each item, and the window
    // answers every one of those by rebuilding its tiles.
    const QSignalBlocker quiet(this);
    clear();
    for (const QString& port : names) {
        const QString what = QString::fromLatin1(PortDescriptionText(DescribeComPort(FileName(port))));
        auto* entry = new QListWidgetItem(port + "  " + what, this);
        // The list may be narrower than a long description.
        entry->setToolTip(port + ": " + what);
        entry->setData(Qt::UserRole, port);
        entry->setCheckState(chosen.contains(port) ? Qt::Checked : Qt::Unchecked);
    }
}
