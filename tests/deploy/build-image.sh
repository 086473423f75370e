#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds deploy/Containerfile with podman from this repository as
# localhost/quorvel-service:test (or the tag given). No image registry is
# needed: the Debian base images the Containerfile names are made here from a
# fresh Debian root, once. Needs root, podman and mmdebstrap.
# Usage: tests/deploy/build-image.sh [TAG]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
podman=(podman --runtime runc --cgroup-manager=cgroupfs)
tag=${1:-localhost/quorvel-service:test}

sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -s "$file" ]; then sources+=("$file"); fi
done
# The base images by the names the Containerfile uses, unless they exist.
bases=$(python3 - "$repo/deploy/Containerfile" <<'PYTHON'
import re, sys
text = open(sys.argv[1]).read()
defaults = dict(re.findall(r"^ARG (\w+)=(\S+)", text, re.M))
for image in sorted(set(re.findall(r"^FROM (\S+)", text, re.M))):
    image = re.sub(r"\$\{(\w+)\}", lambda m: defaults[m.group(1)], image)
    if image != "scratch":
        print(image)
PYTHON
)
for base in $bases; do
  if ! "${podman[@]}" image exists "$base"; then
    variant=apt
    case $base in *-slim) variant=minbase ;; esac
    mmdebstrap --quiet --variant=$variant bookworm - "${sources[@]}" |
      "${podman[@]}" import - "$base" >/dev/null
    echo "made the base image $base ($variant)"
  fi
done

started=$SECONDS
"${podman[@]}" build --quiet --network host \
  --ulimit "nofile=$(ulimit -Hn):$(ulimit -Hn)" --ulimit nproc=4096:4096 \
  -f "$repo/deploy/Containerfile" -t "$tag" "$repo" >/dev/null
echo "image $tag built in $((SECONDS - started)) s"
