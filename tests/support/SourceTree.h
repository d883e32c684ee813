#ifndef YOX_TESTS_SUPPORT_SOURCETREE_H
#define YOX_TESTS_SUPPORT_SOURCETREE_H

// The source tree the tests were built from.

#include <fstream>
#include <sstream>
#include <string>

// The root of the checkout, without a trailing '/'.
inline std::string SourceRoot()
{
	std::string here = __FILE__;
	return here.substr(0, here.rfind("/tests/"));
}

// A file of the source tree by its path from the root (bench/fullworld.lua);
// empty when it cannot be read.
inline std::string SourceFile(const std::string &path)
{
	std::ifstream in(SourceRoot() + "/" + path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

#endif
