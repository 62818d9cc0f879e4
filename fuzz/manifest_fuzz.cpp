// The release manifest reader of daltoven-pack fed any text as the manifest: a manifest or the
// program's Exception naming the field at fault, nothing else. The files a manifest may name
// (image.bin, icon.ico, picture.bmp, picture.jpg, lines.txt) lie beside it.
#include "fuzz/fuzz_app.h"
#include "platform/exceptions.h"
#include "tools/pack/manifest.h"

#include <QColor>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Directory;

void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(Directory + "/" + name, std::ios::binary) << bytes;
}

void WriteInputFiles() {
    WriteFile("image.bin", std::string(256, '\x5A'));
    WriteFile("lines.txt", "Plug in the cable\r\nSwitch the unit on\r\n");
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(QColor(10, 120, 200));
    picture.save(QString::fromStdString(Directory + "/picture.bmp"), "BMP");
    picture.save(QString::fromStdString(Directory + "/picture.jpg"), "JPG");
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(QColor(200, 30, 30));
    icon.save(QString::fromStdString(Directory + "/icon.ico"), "ICO");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartFuzzApplication();
    char pattern[] = "/tmp/dv-manifest-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    Directory = pattern;
    WriteInputFiles();
    std::atexit([] { std::system(("rm -rf '" + Directory + "'").c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A new name each time: QSettings caches what it read by file name.
    static unsigned long counter = 0;
    const std::string path = Directory + "/release-" + std::to_string(counter++) + ".ini";
    WriteFile(path.substr(Directory.size() + 1), std::string(reinterpret_cast<const char*>(data), size));
    try {
        const TManifest manifest = ReadManifest(path);
        if (manifest.InputFiles.empty())
            __builtin_trap(); // the manifest itself is always an input
    } catch (const Exception&) {
    }
    std::remove(path.c_str());
    return 0;
}
