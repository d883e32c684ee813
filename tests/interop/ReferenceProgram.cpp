/*
 * Finds the reference programs and runs one as a child process with extra environment variables,
 * keeping every line read from it. The constructor sets those variables only while it creates the
 * child, through CScopedEnvironment. ReadLine records each line in lines, which Transcript prints
 * whole and TakeLines hands out from the offset taken. ReferenceTest::SetUp skips a test when the
 * programs are missing, or fails it under CI.
 */
#include "interop/ReferenceProgram.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace
{

// ReferenceProgramsFound needs every one of these to be executable in the reference folder.
const char *const kNeeded[] = {"refclient", "refserver", "refmaster", "refannounce"};
// More than a full world's download prints.
const int kMaxLinesPerRead = 20000;

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	return left.count() > 0 ? int(left.count()) : 0;
}

bool UnderCi()
{
	const char *ci = std::getenv("CI");
	// Only the exact value "true" counts.
	return ci && std::string(ci) == "true";
}

// Sets variables for as long as it lives: the child takes the environment
// when it is forked.
class CScopedEnvironment
{
public:
	explicit CScopedEnvironment(const CEnvironment &variables)
	{
		for (const auto &variable : variables)
		{
			const char *old = std::getenv(variable.first.c_str());
			// Stores the old value, or nullopt when the variable was unset, so the destructor can
			// restore it or unset it.
			saved.push_back({variable.first, old ? std::optional<std::string>(old) : std::nullopt});
			setenv(variable.first.c_str(), variable.second.c_str(), 1);
		}
	}
	~CScopedEnvironment()
	{
		for (const auto &variable : saved)
		{
			if (variable.second)
				setenv(variable.first.c_str(), variable.second->c_str(), 1);
			else
				unsetenv(variable.first.c_str());
		}
	}
	CScopedEnvironment(const CScopedEnvironment &) = delete;
	CScopedEnvironment &operator=(const CScopedEnvironment &) = delete;

private:
	std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace

std::string ReferenceDirectory()
{
	const char *configured = std::getenv("YOX_WIRE_REFERENCE");
	// An empty value is treated as unset.
	if (configured && *configured)
		return configured;
	return std::string(YOX_SOURCE_DIR) + "/../shared/wire/reference/bin";
}

bool ReferenceProgramsFound()
{
	for (const char *program : kNeeded)
	{
		if (access((ReferenceDirectory() + "/" + program).c_str(), X_OK) != 0)
			return false;
	}
	return true;
}

CLineMatch StartsWith(const std::string &prefix)
{
	// prefix is captured by value, so the matcher outlives the caller's string.
	return [prefix](const std::string &line) { return line.compare(0, prefix.size(), prefix) == 0; };
}

CReferenceProgram::CReferenceProgram(const std::string &name, const std::vector<std::string> &args,
                                     const CEnvironment &environment)
    : name(name), taken(0)
{
	std::vector<std::string> argv = {ReferenceDirectory() + "/" + name};
	argv.insert(argv.end(), args.begin(), args.end());
	// scoped is destroyed only at the end of the constructor, after the child has been created
	// with the variables set.
	CScopedEnvironment scoped(environment);
	child.reset(new CChildProcess(argv));
}

std::optional<std::string> CReferenceProgram::ReadLine(int timeoutMs)
{
	std::optional<std::string> line = child->ReadLine(timeoutMs);
	if (line)
		lines.push_back(*line);
	return line;
}

std::optional<std::string> CReferenceProgram::ReadUntil(const CLineMatch &match, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	// kMaxLinesPerRead ends the loop even when every line arrives within the deadline.
	for (int i = 0; i < kMaxLinesPerRead; i++)
	{
		std::optional<std::string> line = ReadLine(RemainingMs(deadline));
		if (!line || match(*line))
			return line;
		// A program that never stops printing must not hold the test.
		if (RemainingMs(deadline) == 0)
			return std::nullopt;
	}
	return std::nullopt;
}

std::string CReferenceProgram::Transcript() const
{
	std::string text = name + " printed:\n";
	for (const std::string &line : lines)
		text += "  " + line + "\n";
	return text;
}

std::vector<std::string> CReferenceProgram::TakeLines()
{
	std::vector<std::string> fresh(lines.begin() + long(taken), lines.end());
	taken = lines.size();
	return fresh;
}

void ReferenceTest::SetUp()
{
	if (ReferenceProgramsFound())
		return;
	std::string message = "the reference programs were not found in " + ReferenceDirectory() +
	                      " (set YOX_WIRE_REFERENCE to their folder)";
	if (UnderCi())
		FAIL() << message;
	GTEST_SKIP() << message;
}
