// SPDX-License-Identifier: Apache-2.0
#pragma once
// A window and its elements as plain data, the way a form description file
// gives them: positions and sizes at the design resolution, texts, fonts and
// the names of event handlers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FontDescription {
  std::string name;
  int height = -13;  // negative: character height in pixels without the internal leading
  bool bold = false;
  std::uint32_t color = 0x000000;  // 0xRRGGBB
};

enum class ElementKind { Label, Button, ListBox, UdpServer };

struct Anchors {
  bool left = true, top = true, right = false, bottom = false;
};

struct ElementDescription {
  ElementKind kind;
  std::string name;
  int left = 0, top = 0, width = 0, height = 0;
  std::string caption;
  std::optional<FontDescription> font;  // none: the window's font
  int tabOrder = -1;
  Anchors anchors;
  int itemHeight = 0;
  std::string onClick;    // button: handler name
  std::string onUDPRead;  // listener: handler name
  int defaultPort = 0;    // listener
};

struct FormDescription {
  std::string name;
  std::string caption;
  int left = 0, top = 0, width = 0, height = 0;  // outer frame
  FontDescription font;
  int pixelsPerInch = 96;
  int textHeight = 13;
  bool minimizeButton = true, maximizeButton = true;
  std::string onCreate;
  std::vector<ElementDescription> elements;  // in creation order
};
