// The Windows build's PostgreSQL side: the client's waits are written for POSIX sockets only,
// so a PostgreSQL target is refused when it is named, before any run, and an SQLite file is
// offered instead.
#include "records/store.h"

bool HasPostgresClient() {
    return false;
}

std::unique_ptr<TRecordStore> OpenPostgresStore(const std::string& conninfo, const TRecordWait&) {
    throw ERecordStore("Cannot keep records in " + RecordTargetName(conninfo) +
                       ": the Windows build has no PostgreSQL client; name an SQLite file "
                       "(--records sqlite:PATH), or use the Linux build for a PostgreSQL server");
}
