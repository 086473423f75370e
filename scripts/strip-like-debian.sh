#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# strip as Debian's dh_strip does for programs: also the compilers' .comment
# and the bare .note section, which nothing reads at run time. The Build-ID
# note (.note.gnu.build-id) stays.
exec strip --remove-section=.comment --remove-section=.note "$@"
