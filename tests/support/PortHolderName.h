// SPDX-License-Identifier: Apache-2.0
#pragma once
// How the system names this test program when it holds a port another
// program wants: Linux and Windows give the program's file name; Wine lists
// every socket with process id 0, so nothing can be named there.

#include <optional>
#include <string>

std::optional<std::string> portHolderNameOfThisProgram();
