// The usage text as a person reads it, after its first line ("Usage of NAME").
#pragma once

inline constexpr const char* kUsageOptions =
    "  -index\n"
    "    \tWhether to index the content\n"
    "  -input string\n"
    "    \tInput Directory (default \".\")\n"
    "  -output string\n"
    "    \tOutput Directory (default \".\")\n"
    "  -root string\n"
    "    \tRoot Directory (for config parsing) (default \"..\")\n";
