// daltoven-pack: builds a programming package from a release manifest, stamps it into a program
// file, shows what a package or program holds, and takes its parts out again.

#include "tools/pack/commands.h"

#include <QCoreApplication>

#include <cstring>
#include <functional>
#include <iostream>
#include <map>

namespace {

// One command. Run gets the arguments after the command word plus the out and err streams and
// returns the exit code. Help is printed for the command's own --help and after an EUsageError.
struct TCommand {
    std::function<int(const TArguments&, std::ostream&, std::ostream&)> Run;
    const char* Help;
};

// General usage. main prints it to stdout with exit 0 when asked for, and to stderr with ExitUsage
// when the command is missing or unknown.
const char* const KOverview = R"(Usage: daltoven-pack COMMAND ...

Commands:
  build MANIFEST -o OUT.pkg           assemble a package from a release manifest
  stamp PROGRAM PACKAGE -o RELEASE    write a copy of PROGRAM that carries PACKAGE
  show [--json] FILE                  print every field of a package or program
  extract FILE --image OUT ...        write the stored parts out

"daltoven-pack COMMAND --help" tells more about each command; "daltoven-pack --version"
says the program's version.
An option's value can also follow an "=", as in --image=OUT.
Exit code: 0 success, 1 invalid input or a failed check, 2 a wrong command line.
Outputs are written whole or not at all, and only over a regular file (a symbolic link is
followed to its file); a device, FIFO or directory is refused.
)";

// Help for build, printed for "build --help" and after a usage error raised by BuildCommand.
const char* const KBuildHelp = R"(Usage: daltoven-pack build MANIFEST -o OUT.pkg

Assembles a whole package block (locator, payload, checksum) from MANIFEST, an INI file:

  [release]  title, model             texts of at most 40 bytes (Latin-1)
  [flash]    start, length            required; decimal or 0x hex
             block_size, check_seed, verification
  [serial]   connect, program         as in 9600 8N1, 57600 8E1, 115200 7O2 (parity N, O, E,
                                      M for mark, S for space; stop bits 1, 1.5 or 2), or the
                                      four stored indexes as in 7,3,0,0; default 9600 8N1
  [connect]  boot, user, response     connect strings, "%" and two hex digits for a byte;
                                      defaults TeMoKPaZ, %02QD7315%03, TeMoKPaZ
  [boot]     reset                    the reset sequence the boot method plays on DTR and
                                      RTS before its wake-up string, at most 128 bytes:
                                      steps D0, D1, R0, R1, U00..U11, W<seconds> separated
                                      by "|", as in D0|R1|W0.1|D1|R0|W0.05|D0; none when
                                      left out (the operator resets the unit when asked)
  [files]    image                    required: the firmware as ELF, H8 COFF, Motorola
                                      S-records or Intel HEX (told from the content; a name
                                      that says a format must agree) or a raw binary (.bin,
                                      .img, .raw, or said by image_format)
             image_format             elf, coff, srec, ihex or binary: read the image as that
             image_address            where a raw binary goes; flash start by default
             fill                     the byte left where the image writes none; 0xFF
             outside                  refuse (default) or drop: data outside the flash region
             icon                     a Windows icon file, at most 5120 bytes
             picture                  a Windows bitmap or JPEG file, at most 131072 bytes
             instructions             a text file, at most 2048 bytes with CR LF line ends

The image is placed as objcopy places it (an ELF file's sections with contents at their load
addresses, never its headers; COFF's at their physical addresses) and stored from flash start to the last byte written, rounded up to whole
128-byte blocks, at most 262144 bytes; every byte not written is the fill. Data outside the
flash region, two records writing different bytes to one address, a bad checksum or a damaged
record refuse the image, naming the file and the line or the segment. The build prints the
source format, the written ranges, the bytes written and filled, and the ranges dropped.

Paths are relative to the manifest. A text that holds a comma or a semicolon goes in double
quotes. OUT.pkg is written only when every field is good.
)";

// Help for stamp, printed for "stamp --help" and after a usage error raised by StampCommand.
const char* const KStampHelp = R"(Usage: daltoven-pack stamp PROGRAM PACKAGE -o RELEASE

Writes RELEASE, a copy of PROGRAM whose package block holds PACKAGE (a package file or another
release program). PROGRAM must hold the package locator exactly once, and PACKAGE must pass the
program's own start-up checks. RELEASE gets PROGRAM's file mode; a release can be stamped again.
)";

// Help for show, printed for "show --help" and after a usage error raised by ShowCommand.
const char* const KShowHelp = R"(Usage: daltoven-pack show [--json] FILE

Prints every field of the package in FILE (a package file or a program), a warning for each
setting the program takes but cannot use (serial settings outside the port's tables, an unknown
picture type), then the verdict of the program's start-up checks, which refuse an image that
could not be programmed whole. The image is shown by its SHA-256 and its map: the address
ranges holding bytes other than 0xFF (a run of fewer than 32 0xFF bytes does not split a
range). With --json, every field is one JSON object on one line, numbers as numbers.
Exit code 0 for a valid package, 1 otherwise.
)";

// Help for extract, printed for "extract --help" and after a usage error raised by ExtractCommand.
const char* const KExtractHelp =
    R"(Usage: daltoven-pack extract FILE [--image OUT] [--icon OUT] [--picture OUT] [--instructions OUT]

Writes the stored image, icon file, picture file or instruction text of the package in FILE
(a package file or a program) to the files given. Nothing is written unless every part asked
for is there and every output can be written; one file cannot take two parts.
)";

} // namespace

// Dispatch runs in a fixed order: no arguments, global help, version, command lookup, then the
// command's own help, then the command itself with its exceptions mapped to exit codes.
int main(int argc, char** argv) {
    // Image readers are plugins, which need the application object.
    QCoreApplication app(argc, argv);
    // Looked up by the exact command word, so "Build" or "bui" is an unknown command.
    const std::map<std::string, TCommand> commands = {
        {"build", {BuildCommand, KBuildHelp}},
        {"stamp", {StampCommand, KStampHelp}},
        {"show", {ShowCommand, KShowHelp}},
        {"extract", {ExtractCommand, KExtractHelp}},
    };

    // Drops the program name, so all[0] is the command word.
    const TArguments all(argv + 1, argv + argc);
    if (all.empty()) {
        std::cerr << KOverview;
        return ExitUsage;
    }
    // Only the first word is checked here; "build --help" instead reaches AsksForHelp below.
    if (all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
        std::cout << KOverview;
        return ExitOk;
    }
    if (all[0] == "--version") {
        std::cout << ProgramVersionText("daltoven-pack");
        return ExitOk;
    }
    const auto command = commands.find(all[0]);
    if (command == commands.end()) {
        std::cerr << "daltoven-pack: unknown command " << all[0] << "\n\n" << KOverview;
        return ExitUsage;
    }
    // What the command receives: everything after its command word.
    const TArguments args(all.begin() + 1, all.end());
    // Help is checked before Run, so a command line the command would refuse still gets its help
    // and exit 0.
    if (AsksForHelp(args)) {
        std::cout << command->second.Help;
        return ExitOk;
    }
    // The handlers are tried in order. A usage error gets ExitUsage with the command's help; any
    // Exception or other std::exception gets a single line and ExitFailed.
    try {
        return command->second.Run(args, std::cout, std::cerr);
    } catch (const EUsageError& e) {
        std::cerr << "daltoven-pack " << all[0] << ": " << e.Message() << "\n\n"
                  << command->second.Help;
        return ExitUsage;
    } catch (const Exception& e) {
        std::cerr << "daltoven-pack: " << e.Message() << '\n';
        return ExitFailed;
    } catch (const std::exception& e) {
        std::cerr << "daltoven-pack: " << e.what() << '\n';
        return ExitFailed;
    }
}
