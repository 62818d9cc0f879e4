// daltoven-image-bench: the firmware readers against objcopy on the same files.
//
// For each file, `daltoven-pack build` (which reads and places the image, then writes a
// package) and `objcopy -O binary` (h8300-hms-objcopy for COFF) run as child processes, three
// times each; the figures are the least CPU time (user + system) and the largest peak resident
// set of the runs. The files: 16-byte S-records and Intel HEX records of about 4 and 60 MB, a
// 60 MB file of 1-byte records behind a path of 300 characters, 16-byte records in reverse
// order, and an ELF and an H8 COFF file linked by ld and h8300-hms-ld from 1.4 MB of data
// (objcopy -I binary). A build of a 128-byte raw binary gives the build's own baseline. Their
// data runs far past
// the flash region (the manifest says outside = drop), so that objcopy and the build decode
// every record alike.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TUsage {
    double CpuSeconds = 1e9;
    long PeakKiB = 0;
    bool Ok = true;
};

// Runs the program (output to /dev/null) and adds its usage to `usage`.
void Measure(const std::vector<std::string>& args, TUsage& usage) {
    std::fflush(stdout); // the child must not write this process's buffered lines again
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (child < 0 || wait4(child, &status, 0, &use) != child) {
        usage.Ok = false;
        return;
    }
    usage.Ok = usage.Ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    usage.CpuSeconds = std::min(usage.CpuSeconds, cpu);
    usage.PeakKiB = std::max(usage.PeakKiB, use.ru_maxrss);
}

TUsage Best(const std::vector<std::string>& args) {
    TUsage usage;
    for (int run = 0; run < 3; ++run)
        Measure(args, usage);
    return usage;
}

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string Line(const std::string& mark, const std::vector<std::uint8_t>& bytes) {
    std::string line = mark;
    for (const std::uint8_t byte : bytes)
        line += Hex(byte, 2);
    return line;
}

std::string SRecord(std::uint32_t address, std::size_t size) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(size + 5)};
    for (int i = 3; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>((address + i) * 7));
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes)
        sum += byte;
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    return Line("S3", bytes) + "\n";
}

std::string HexRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                       static_cast<std::uint8_t>(offset >> 8),
                                       static_cast<std::uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes)
        sum += byte;
    bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return Line(":", bytes) + "\n";
}

constexpr std::uint32_t KFlashStart = 0x2000;

// S-records of `size` data bytes each from flash start on, about `fileBytes` of text.
void WriteSRecords(const fs::path& path, std::size_t fileBytes, std::size_t size, bool reverse) {
    const std::size_t count = fileBytes / SRecord(KFlashStart, size).size();
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = reverse ? count - 1 - i : i;
        out << SRecord(static_cast<std::uint32_t>(KFlashStart + n * size), size);
    }
    out << "S70500000000FA\n";
}

void WriteIntelHex(const fs::path& path, std::size_t fileBytes) {
    const std::size_t count = fileBytes / HexRecord(0, 0, std::vector<std::uint8_t>(16)).size();
    std::ofstream out(path, std::ios::binary);
    std::uint32_t upper = 0xFFFFFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t address = static_cast<std::uint32_t>(KFlashStart + i * 16);
        if (address >> 16 != upper) {
            upper = address >> 16;
            out << HexRecord(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
        }
        std::vector<std::uint8_t> data(16);
        for (std::size_t b = 0; b < 16; ++b)
            data[b] = static_cast<std::uint8_t>((address + b) * 7);
        out << HexRecord(0, static_cast<std::uint16_t>(address), data);
    }
    out << ":00000001FF\n";
}

struct TFile {
    std::string Label;
    fs::path Path;
    std::string Objcopy;     // the program
    std::string InputFormat; // objcopy's -I, or empty
};

// What a build of a 128-byte raw binary takes: the program's own start-up and package.
TUsage Baseline;

TUsage Report(const TFile& file, const std::string& pack) {
    const fs::path folder = file.Path.parent_path();
    const fs::path manifest = folder / "bench.ini";
    std::ofstream(manifest) << "[flash]\nstart = 0x2000\nlength = 0x3E000\n[files]\nimage = "
                            << file.Path.filename().string() << "\noutside = drop\n";
    const TUsage built = Best({pack, "build", manifest.string(), "-o", (folder / "bench.pkg").string()});
    std::vector<std::string> objcopy = {file.Objcopy};
    if (!file.InputFormat.empty())
        objcopy.insert(objcopy.end(), {"-I", file.InputFormat});
    objcopy.insert(objcopy.end(), {"-O", "binary", "--gap-fill=0xff", file.Path.string(),
                                   (folder / "objcopy.bin").string()});
    const TUsage copied = Best(objcopy);
    const double mb = double(fs::file_size(file.Path)) / 1e6;
    const double overBaseline = double(built.PeakKiB - Baseline.PeakKiB) * 1024.0 / 1e6;
    if (Baseline.PeakKiB == 0) {
        std::printf("%-44s pack %6.2f s %7.1f MB\n", file.Label.c_str(), built.CpuSeconds,
                    built.PeakKiB / 1024.0);
        return built;
    }
    std::printf("%-44s %7.1f MB  pack %6.2f s %7.1f MB (+%5.1f MB over the baseline, %4.2fx "
                "file)  objcopy %6.2f s %7.1f MB  CPU pack/objcopy %4.2f%s\n",
                file.Label.c_str(), mb, built.CpuSeconds, built.PeakKiB / 1024.0, overBaseline,
                overBaseline / mb, copied.CpuSeconds, copied.PeakKiB / 1024.0,
                built.CpuSeconds / copied.CpuSeconds,
                built.Ok && copied.Ok ? "" : "  (a run FAILED)");
    fs::remove(folder / "objcopy.bin");
    return built;
}

} // namespace

int main(int argc, char** argv) {
    const std::string pack = argc > 1 ? argv[1] : DV_PACK_PATH;
    char pattern[] = "/tmp/dv-image-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    fs::path deep = root;
    while (deep.string().size() < 280)
        deep /= std::string(40, 'd');
    fs::create_directories(deep);

    std::vector<TFile> files = {
        {"16-byte S-records, 4 MB", root / "s16-4.mot", "objcopy", "srec"},
        {"16-byte S-records, 60 MB", root / "s16-60.mot", "objcopy", "srec"},
        {"16-byte Intel HEX records, 4 MB", root / "h16-4.hex", "objcopy", "ihex"},
        {"16-byte Intel HEX records, 60 MB", root / "h16-60.hex", "objcopy", "ihex"},
        {"1-byte S-records, 60 MB, 300-character path", deep / "s1-60.mot", "objcopy", "srec"},
        {"16-byte S-records in reverse order, 60 MB", root / "r16-60.mot", "objcopy", "srec"},
        {"ELF (ld, 1.4 MB of data)", root / "data.elf", "objcopy", ""},
        {"H8 COFF (h8300-hms-ld, 1.4 MB of data)", root / "data.coff", "h8300-hms-objcopy", ""},
        {"baseline: a 128-byte raw binary", root / "small.bin", "objcopy", "binary"},
    };
    std::fprintf(stderr, "writing the files in %s\n", root.c_str());
    WriteSRecords(files[0].Path, 4'000'000, 16, false);
    WriteSRecords(files[1].Path, 60'000'000, 16, false);
    WriteIntelHex(files[2].Path, 4'000'000);
    WriteIntelHex(files[3].Path, 60'000'000);
    WriteSRecords(files[4].Path, 60'000'000, 1, false);
    WriteSRecords(files[5].Path, 60'000'000, 16, true);
    std::ofstream(root / "small.bin", std::ios::binary) << std::string(128, '\x5A');
    {
        std::ofstream data(root / "data.bin", std::ios::binary);
        for (std::uint32_t i = 0; i < 1'400'000; ++i)
            data.put(static_cast<char>(i * 2654435761u >> 24));
    }
    std::ofstream(root / "data.ld") << "SECTIONS { .data 0x2000 : { *(.data) } }\n";
    const auto inRoot = [&](const char* name) { return (root / name).string(); };
    TUsage made;
    Measure({"objcopy", "-I", "binary", "-O", "elf64-x86-64", "-B", "i386:x86-64",
             inRoot("data.bin"), inRoot("data.o")}, made);
    Measure({"ld", "-T", inRoot("data.ld"), inRoot("data.o"), "-o", inRoot("data.elf")}, made);
    Measure({"h8300-hms-objcopy", "-I", "binary", "-O", "coff-h8300", "-B", "h8300",
             inRoot("data.bin"), inRoot("hdata.o")}, made);
    Measure({"h8300-hms-ld", "-T", inRoot("data.ld"), inRoot("hdata.o"), "-o", inRoot("data.coff")},
            made);
    if (!made.Ok)
        std::fprintf(stderr, "ld or h8300-hms-ld could not make the ELF or COFF file\n");
    std::printf("path of the 1-byte file: %zu characters\n", files[4].Path.string().size());
    Baseline = Report(files.back(), pack);
    files.pop_back();
    for (const TFile& file : files)
        Report(file, pack);
    fs::remove_all(root);
    return 0;
}
