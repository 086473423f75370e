#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a command with outgoing TCP connections refused by the kernel
(Landlock), as a firewall that blocks a program does. Exits 77 where the
kernel has no Landlock network rules (too old, or Landlock turned off), and
125 when a kernel that has them refuses a Landlock call: a fault to look
into, never a reason to skip.

Usage: deny-tcp-connect.py COMMAND [ARGUMENTS...]
"""
import ctypes
import errno
import os
import sys

SYS_LANDLOCK_CREATE_RULESET = 444
SYS_LANDLOCK_RESTRICT_SELF = 446
LANDLOCK_CREATE_RULESET_VERSION = 1
LANDLOCK_ACCESS_NET_CONNECT_TCP = 1 << 1
PR_SET_NO_NEW_PRIVS = 38
SKIP = 77
FAILED = 125


class RulesetAttr(ctypes.Structure):
    _fields_ = [("handled_access_fs", ctypes.c_uint64), ("handled_access_net", ctypes.c_uint64)]


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    abi = libc.syscall(SYS_LANDLOCK_CREATE_RULESET, None, ctypes.c_size_t(0),
                       ctypes.c_uint32(LANDLOCK_CREATE_RULESET_VERSION))
    if abi < 0 and ctypes.get_errno() not in (errno.ENOSYS, errno.EOPNOTSUPP):
        print("asking the Landlock ABI failed:", os.strerror(ctypes.get_errno()), file=sys.stderr)
        return FAILED
    if abi < 4:  # network rules came with ABI 4; ENOSYS/EOPNOTSUPP: no Landlock at all
        print(f"no Landlock network rules here (ABI {abi})", file=sys.stderr)
        return SKIP
    # Handling TCP connect with no rule allowing any port refuses every one.
    attr = RulesetAttr(0, LANDLOCK_ACCESS_NET_CONNECT_TCP)
    ruleset = libc.syscall(SYS_LANDLOCK_CREATE_RULESET, ctypes.byref(attr),
                           ctypes.c_size_t(ctypes.sizeof(attr)), ctypes.c_uint32(0))
    if ruleset < 0:
        print("landlock_create_ruleset failed:", os.strerror(ctypes.get_errno()), file=sys.stderr)
        return FAILED
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or \
            libc.syscall(SYS_LANDLOCK_RESTRICT_SELF, ctypes.c_int(ruleset), ctypes.c_uint32(0)) != 0:
        print("landlock_restrict_self failed:", os.strerror(ctypes.get_errno()), file=sys.stderr)
        return FAILED
    os.close(ruleset)
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
