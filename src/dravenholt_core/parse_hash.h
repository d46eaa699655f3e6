// A 64-digit hex hash typed by an operator.
#pragma once

#include <string>

#include "crypto/hash.h"

// True, with h written, when the text is hex of exactly 32 bytes. Otherwise writes
// "invalid hash format: <" + text + ">" to standard output (not the log) and returns false.
bool parse_hash256(std::string str_hash, crypto::hash& h);
