#ifndef YOX_FUZZ_FUZZSUPPORT_H
#define YOX_FUZZ_FUZZSUPPORT_H

// What the targets that run server code share: a working directory of their
// own and a log that costs nothing.

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace FuzzSupport
{

inline std::string &ScratchDirectory()
{
	static std::string path;
	return path;
}

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

inline void RemoveScratchDirectory()
{
	if (!ScratchDirectory().empty() && chdir("/") == 0)
		nftw(ScratchDirectory().c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

// Makes a fresh directory and enters it; the server reads and writes its
// files there, and it goes at a normal exit (libFuzzer ends a timed run
// without one: scripts/fuzz names a directory of its own for them in
// YOX_FUZZ_SCRATCH). Otherwise in memory when the machine has /dev/shm.
// Aborts when it cannot: nothing could be trusted after that.
inline void EnterScratchDirectory(const char *tag)
{
	const char *tmp = std::getenv("TMPDIR");
	const char *base = std::getenv("YOX_FUZZ_SCRATCH");
	if (!base)
		base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
	std::string pattern = std::string(base) + "/" + tag + ".XXXXXX";
	if (!mkdtemp(&pattern[0]) || chdir(pattern.c_str()) != 0)
	{
		std::perror("scratch directory");
		std::abort();
	}
	ScratchDirectory() = pattern;
	std::atexit(RemoveScratchDirectory);
}

// Log lines go nowhere: the file is /dev/null and so is standard output.
// libFuzzer reports on standard error, which stays.
inline void SilenceLog()
{
	if (symlink("/dev/null", "server_log.txt") != 0)
		std::perror("server_log.txt");
	int null = open("/dev/null", O_WRONLY);
	if (null >= 0)
	{
		std::fflush(stdout);
		dup2(null, STDOUT_FILENO);
		close(null);
	}
}

// A target that enters a scratch directory from LLVMFuzzerInitialize calls
// this first: libFuzzer reads its arguments afterwards, so relative corpus
// and artifact paths are made absolute here, and artifacts go to the
// directory the run started in unless an artifact prefix is given.
inline void MakePathArgumentsAbsolute(int *argc, char ***argv)
{
	static std::vector<std::string> texts;
	static std::vector<char *> pointers;
	char cwd[4096];
	if (!getcwd(cwd, sizeof(cwd)))
		return;
	const std::string here = std::string(cwd) + "/";
	const char *const pathFlags[] = {
	    "-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-merge_control_file=", "-features_dir="};
	bool hasArtifactPrefix = false;
	texts.assign(*argv, *argv + *argc);
	for (size_t i = 1; i < texts.size(); i++)
	{
		std::string &arg = texts[i];
		if (arg.empty())
			continue;
		if (arg[0] != '-')
		{
			if (arg[0] != '/')
				arg = here + arg;
			continue;
		}
		for (const char *flag : pathFlags)
		{
			size_t n = std::strlen(flag);
			if (arg.compare(0, n, flag) != 0)
				continue;
			if (std::strcmp(flag, "-artifact_prefix=") == 0)
				hasArtifactPrefix = true;
			if (arg.size() > n && arg[n] != '/')
				arg.insert(n, here);
		}
	}
	if (!hasArtifactPrefix)
		texts.push_back("-artifact_prefix=" + here);
	pointers.clear();
	for (std::string &t : texts)
		pointers.push_back(&t[0]);
	pointers.push_back(nullptr);
	*argc = int(texts.size());
	*argv = pointers.data();
}

// Writes data to path whole; aborts when it cannot.
inline void WriteFile(const char *path, const unsigned char *data, size_t size)
{
	std::FILE *file = std::fopen(path, "wb");
	if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
	{
		std::perror(path);
		std::abort();
	}
}

} // namespace FuzzSupport

#endif
