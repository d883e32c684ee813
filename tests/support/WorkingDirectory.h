#ifndef YOX_TESTS_SUPPORT_WORKINGDIRECTORY_H
#define YOX_TESTS_SUPPORT_WORKINGDIRECTORY_H

// A fresh temporary working directory for one test (the server writes its
// log and reads Main.lua there); the old one is restored and the temporary
// one removed at the end.

#include <unistd.h>

#include <cstdlib>
#include <string>

class CWorkingDirectory
{
public:
	// False when the directory could not be made or entered.
	bool Enter(const char *prefix)
	{
		std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
		if (!mkdtemp(&pattern[0]) || !getcwd(previous, sizeof(previous)) || chdir(pattern.c_str()) != 0)
			return false;
		path = pattern;
		return true;
	}

	// False when the old directory or the removal failed.
	bool Leave()
	{
		if (path.empty())
			return true;
		bool ok = chdir(previous) == 0;
		std::string command = "rm -rf '" + path + "'";
		ok = std::system(command.c_str()) == 0 && ok;
		path.clear();
		return ok;
	}

	const std::string &Path() const { return path; }

private:
	std::string path;
	char previous[4096];
};

#endif
