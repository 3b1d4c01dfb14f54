// Stays for old includes: the packer tests' helpers are now tests/fixture/pack_support.h.
#pragma once
#include "tests/fixture/pack_support.h"
