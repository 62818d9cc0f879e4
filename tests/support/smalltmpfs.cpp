/*
 * Creates the folder, mounts a 256 KiB tmpfs on it and records whether that worked; the destructor
 * lazily unmounts only a mount it made. MakeReadOnly remounts in place, and Fill appends 4 KiB
 * pieces until a write or flush falls short.
 */
#include "tests/support/smalltmpfs.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>

TSmallTmpfs::TSmallTmpfs(const std::string& path) : FPath(path) {
    QDir().mkpath(QString::fromStdString(path));
    FMounted = ::mount("tmpfs", FPath.c_str(), "tmpfs", 0, "size=256k") == 0;
}

TSmallTmpfs::~TSmallTmpfs() {
    if (FMounted)
        ::umount2(FPath.c_str(), MNT_DETACH);
}

bool TSmallTmpfs::MakeReadOnly() {
    return ::mount(nullptr, FPath.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool TSmallTmpfs::Fill() {
    QFile filler(QString::fromStdString(FPath + "/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray piece(4096, 'f');
    while (filler.write(piece) == piece.size() && filler.flush()) {
    }
    return true;
}
