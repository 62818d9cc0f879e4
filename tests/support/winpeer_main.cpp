// The Linux side of the Windows port tests: the far end of the COM ports that Wine maps to
// pseudo-terminals. test_windows_peer DIR NAME... makes a pty for each NAME, links DIR/NAME to
// its slave, prints "ready" and serves each pty until it is ended by a signal.
//
// The Windows test drives it in band, a line of commands at a time (";" between commands):
//   send HEX    writes the bytes
//   pause MS    waits, so a reply can come in parts
//   line        answers the line settings the port holds, as "57600 8E2\n" (parity N, O, E,
//               M or S); read beside the port, through the master
//   sink N      takes the next N bytes as data
//   sunk        answers what the last sink took, as "COUNT HASH\n" (FNV-1a, 8 hex digits)

#include "tests/support/pty.h"

#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string LineSettings(int master) {
    termios2 tio{};
    if (::ioctl(master, TCGETS2, &tio) != 0)
        return "?\n";
    static const char KBits[] = {'5', '6', '7', '8'};
    char parity = 'N';
    if (tio.c_cflag & PARENB) {
        const bool odd = (tio.c_cflag & PARODD) != 0;
        parity = (tio.c_cflag & CMSPAR) ? (odd ? 'M' : 'S') : (odd ? 'O' : 'E');
    }
    return std::to_string(tio.c_ospeed) + " " + KBits[(tio.c_cflag & CSIZE) >> 4] + parity +
           ((tio.c_cflag & CSTOPB) ? "2" : "1") + "\n";
}

class TPeer {
public:
    explicit TPeer(TestPty& pty) : FPty(pty) {}

    void Serve() {
        for (;;) {
            pollfd p{FPty.Master(), POLLIN, 0};
            if (::poll(&p, 1, -1) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(FPty.Master(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; ++i)
                Take(buffer[i]);
        }
    }

private:
    void Take(char byte) {
        if (FSinkLeft > 0) {
            --FSinkLeft;
            ++FSunk;
            FHash = (FHash ^ static_cast<unsigned char>(byte)) * 16777619u;
            return;
        }
        if (byte != '\n') {
            FLine += byte;
            return;
        }
        std::istringstream commands(FLine);
        FLine.clear();
        for (std::string command; std::getline(commands, command, ';');)
            Run(command);
    }

    void Run(const std::string& command) {
        std::istringstream words(command);
        std::string verb;
        std::string argument;
        words >> verb >> argument;
        if (verb == "send") {
            FPty.Send(FromHex(argument));
        } else if (verb == "pause") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argument)));
        } else if (verb == "line") {
            FPty.Send(LineSettings(FPty.Master()));
        } else if (verb == "sink") {
            FSinkLeft = std::stoul(argument);
            FSunk = 0;
            FHash = 2166136261u;
        } else if (verb == "sunk") {
            char hash[16];
            std::snprintf(hash, sizeof hash, "%08X", FHash);
            FPty.Send(std::to_string(FSunk) + " " + hash + "\n");
        } else {
            std::cerr << "test_windows_peer: unknown command '" << command << "'\n";
        }
    }

    TestPty& FPty;
    std::string FLine;
    std::size_t FSinkLeft = 0;
    std::size_t FSunk = 0;
    std::uint32_t FHash = 2166136261u;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: test_windows_peer DIR NAME...\n";
        return 2;
    }
    const fs::path dir = argv[1];
    std::vector<std::unique_ptr<TestPty>> ptys;
    for (int i = 2; i < argc; ++i) {
        ptys.push_back(std::make_unique<TestPty>());
        const fs::path link = dir / argv[i];
        fs::remove(link);
        fs::create_symlink(ptys.back()->SlavePath(), link);
    }
    std::vector<std::thread> servers;
    std::vector<std::unique_ptr<TPeer>> peers;
    for (auto& pty : ptys) {
        peers.push_back(std::make_unique<TPeer>(*pty));
        servers.emplace_back([peer = peers.back().get()] { peer->Serve(); });
    }
    std::cout << "ready" << std::endl;
    // Serves until a signal ends the process; SIGINT and SIGTERM keep their default action.
    for (std::thread& server : servers)
        server.join();
}
