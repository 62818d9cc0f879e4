#pragma once
// What every test program sets before its application object is made: Qt's offscreen
// platform unless one is chosen already, and what else the system needs for quiet tests.
void PrepareTestEnvironment();
