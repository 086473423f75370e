// SPDX-License-Identifier: Apache-2.0
#pragma once
// Whether a loopback server here can reset a connection (SO_LINGER 0):
// Windows and Linux can; Wine closes such a socket gracefully instead.

bool abortiveCloseWorks();
