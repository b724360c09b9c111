/*
 * Returns a string literal, so the pointer stays valid for the whole run.
 */
#include "app/version.h"
const char* BreakoutVersion() { return "0.1.0"; }
