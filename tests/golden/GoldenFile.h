#ifndef YOX_TESTS_GOLDENFILE_H
#define YOX_TESTS_GOLDENFILE_H

// The golden files: compared with the text a test made, or written from it
// when the environment says YOX_GOLDEN_WRITE=1.

#include <string>

namespace Golden
{

// The file of that name in tests/golden/data/ of the source tree.
std::string DataPath(const std::string &name);

// Empty when the texts are equal; else where they first differ, readably:
// the line, its step, the two versions around the first differing column.
std::string Difference(const std::string &golden, const std::string &now);

// Empty when the file holds exactly text, or when the file was written from
// it on request; else what went wrong or differs.
std::string Check(const std::string &path, const std::string &text);

} // namespace Golden

#endif
