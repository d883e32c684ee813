#ifndef YOX_TESTS_INTEROP_REFERENCEPROGRAM_H
#define YOX_TESTS_INTEROP_REFERENCEPROGRAM_H

// The reference programs, built on the real networking library: where they
// are, and one of them run with pipes, read line by line.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"

// YOX_WIRE_REFERENCE, else the folder next to the source tree.
std::string ReferenceDirectory();
// refclient, refserver, refmaster and refannounce are there and may be run.
bool ReferenceProgramsFound();

typedef std::vector<std::pair<std::string, std::string>> CEnvironment;
typedef std::function<bool(const std::string &)> CLineMatch;

// A line that starts with prefix.
CLineMatch StartsWith(const std::string &prefix);

class CReferenceProgram
{
public:
	// Runs the program `name` of the reference folder with args; environment
	// holds variables for this program alone.
	CReferenceProgram(const std::string &name, const std::vector<std::string> &args,
	                  const CEnvironment &environment = {});

	bool Started() const { return child->Started(); }
	bool WriteLine(const std::string &line) { return child->WriteLine(line); }
	void CloseInput() { child->CloseInput(); }
	int Wait(int timeoutMs) { return child->Wait(timeoutMs); }

	// The next line; nothing at the end of the output or after timeoutMs.
	std::optional<std::string> ReadLine(int timeoutMs);
	// Lines until one matches; that line, or nothing at the end of the
	// output or after timeoutMs.
	std::optional<std::string> ReadUntil(const CLineMatch &match, int timeoutMs);
	std::optional<std::string> ReadUntil(const std::string &prefix, int timeoutMs)
	{
		return ReadUntil(StartsWith(prefix), timeoutMs);
	}
	// Every line read so far, for the message of a failed check.
	std::string Transcript() const;
	// The lines read since the last call.
	std::vector<std::string> TakeLines();

private:
	std::string name;
	std::unique_ptr<CChildProcess> child;
	std::vector<std::string> lines;
	size_t taken;
};

// Tests that need the reference programs: without them they are skipped,
// except under CI, where they fail.
class ReferenceTest : public ::testing::Test
{
protected:
	void SetUp() override;
};

#endif
