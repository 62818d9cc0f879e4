#pragma once
// The program's name: the application title until a release's title replaces it, and the About
// box's program line.
inline constexpr const char* ProgramTitle = "Daltoven Flash Programmer";

// The program's version text: the part number, a carriage return (no line feed), and the rights
// notice.

inline constexpr const char* VersionText =
    "Part No. DFP-100 Version 1.0.0\r(c) Daltoven. All rights reserved.";
