# SPDX-License-Identifier: Apache-2.0
# The same commit gives the same bytes wherever it is built: paths in
# debugging information and __FILE__ are written relative to the source and
# build trees, so neither they nor the Build-ID that hashes them depend on
# where the trees are. The later map wins, so a build tree inside the source
# tree is named as the build tree.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
