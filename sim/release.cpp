// The unit's definition taken from a programming package, read the way the program reads it.
#include "sim/config.h"

#include "package/comsettings.h"
#include "package/layout.h"
#include "package/storeexe.h"

void SimConfig::LoadRelease(const std::vector<std::uint8_t>& block) {
    if (block.size() != PackageLayout::BlockSize)
        throw EStoredDataError("A package block has " + std::to_string(PackageLayout::BlockSize) +
                               " bytes, not " + std::to_string(block.size()));
    const TExeProgrammingInfo info(ValidateStoredData(block.data()));
    info.CheckVersion();
    FlashStart = info.FlashStart();
    FlashLength = info.FlashLength();
    CheckSeed = info.FlashCheckSeed();
    Connect = DecodeComSettings(info.ComConnectRecord());
    Program = DecodeComSettings(info.ComProgramRecord());
    BootConnect = info.BootConnect();
    UserConnect = info.UserConnect();
    ConnectResponse = info.ConnectResponse();
}
