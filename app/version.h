// The program's version text.
#ifndef BREAKOUT_APP_VERSION_H_
#define BREAKOUT_APP_VERSION_H_
const char* BreakoutVersion();
#endif  // BREAKOUT_APP_VERSION_H_
