# Writes a C++ source that returns the bytes of INPUT from FUNCTION (namespace brenvelt::config).
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace brenvelt::config {\nnamespace {\nconstexpr std::uint8_t data[] = {${bytes}};\n}\nstd::span<const std::uint8_t> ${FUNCTION}() { return data; }\n}  // namespace brenvelt::config\n")
