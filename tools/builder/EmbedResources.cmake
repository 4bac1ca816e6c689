# Writes the C++ source of the resources the builder carries
# (CarriedResources.h): each file of ROOT named in FILES as a byte array,
# with its name below ROOT. Run at build time:
#   cmake -DROOT=DIR -DFILES=NAME;NAME -DOUT=FILE -P EmbedResources.cmake
set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${ROOT}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Sixteen bytes a line keep the generated file readable.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n    ${bytes}0};\n")
  string(APPEND table "    {\"${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Made by tools/builder/EmbedResources.cmake from resources/; do not edit.
#include \"CarriedResources.h\"

namespace builder {
namespace {

${arrays}
}  // namespace

const CarriedResource kCarriedResources[] = {
${table}};
const std::size_t kCarriedResourceCount = ${index};

}  // namespace builder
")
# Written only when it changed, so an unchanged resource recompiles nothing.
file(WRITE "${OUT}.new" "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
