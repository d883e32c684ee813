/*
 * Compares the text a golden test made with its file under tests/golden/data, or writes the file
 * instead when YOX_GOLDEN_WRITE is exactly "1". Check reads the whole file and hands both texts to
 * Difference. Difference splits them into lines and finds the first differing line and column. It
 * names the nearest step header at or above that line and shows both versions cut to a window
 * around the column, with a count of the positions whose lines differ.
 */
#include "golden/GoldenFile.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{

// Lines longer than this are shown around their first differing column.
const size_t kShownColumns = 160;

// getline drops a trailing newline without adding an empty last line, so "a\n" and "a" give the
// same lines; Difference's whole-text equality test still tells them apart.
std::vector<std::string> Lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

size_t FirstDifferingColumn(const std::string &a, const std::string &b)
{
	size_t i = 0;
	while (i < a.size() && i < b.size() && a[i] == b[i])
		i++;
	return i;
}

// Example: a 400-column line differing at column 300 gives from 220 and shows columns 220 to 379
// with "..." on both sides; at column 50, from is 0, so only the end gets "...".
std::string Around(const std::string &line, size_t column)
{
	if (line.size() <= kShownColumns)
		return line;
	size_t from = column > kShownColumns / 2 ? column - kShownColumns / 2 : 0;
	std::string shown = line.substr(from, kShownColumns);
	return (from > 0 ? "..." : "") + shown + (from + kShownColumns < line.size() ? "..." : "");
}

// The header of the step that line index belongs to.
std::string StepOf(const std::vector<std::string> &lines, size_t index)
{
	// Searches back from index itself; min keeps the start in range when index equals the number
	// of lines.
	for (size_t i = std::min(index + 1, lines.size()); i-- > 0;)
		if (lines[i].compare(0, 3, "== ") == 0)
			return lines[i];
	return "(none: before the first step)";
}

bool WriteRequested()
{
	const char *value = std::getenv("YOX_GOLDEN_WRITE");
	return value && std::string(value) == "1";
}

} // namespace

std::string Golden::DataPath(const std::string &name)
{
	return std::string(YOX_SOURCE_DIR) + "/tests/golden/data/" + name;
}

std::string Golden::Difference(const std::string &golden, const std::string &now)
{
	if (golden == now)
		return "";
	std::vector<std::string> was = Lines(golden), is = Lines(now);
	size_t line = 0;
	while (line < was.size() && line < is.size() && was[line] == is[line])
		line++;
	size_t differing = 0;
	for (size_t i = 0; i < std::max(was.size(), is.size()); i++)
		if (i >= was.size() || i >= is.size() || was[i] != is[i])
			differing++;
	const std::string none = "(no such line)";
	const std::string &before = line < was.size() ? was[line] : none;
	const std::string &after = line < is.size() ? is[line] : none;
	size_t column = FirstDifferingColumn(before, after);
	std::ostringstream out;
	out << "first difference at line " << line + 1 << ", column " << column + 1 << ", in the step\n  "
	    << StepOf(line < is.size() ? is : was, line) << "\n";
	out << "  golden: " << Around(before, column) << "\n";
	out << "  now:    " << Around(after, column) << "\n";
	out << "  (" << was.size() << " lines in the file, " << is.size() << " now; " << differing
	    << " differ line by line)\n";
	return out.str();
}

std::string Golden::Check(const std::string &path, const std::string &text)
{
	if (WriteRequested())
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << text;
		out.close();
		// The stream's state after close tells whether writing succeeded; nothing is compared in
		// this mode.
		return out ? "" : "cannot write " + path;
	}
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return "cannot read " + path + "; YOX_GOLDEN_WRITE=1 writes it from what the server sends now";
	std::stringstream golden;
	golden << in.rdbuf();
	std::string difference = Difference(golden.str(), text);
	if (difference.empty())
		return "";
	return path + " is not what the server sends now: " + difference +
	       "If the change on the wire is intended, rewrite the files with YOX_GOLDEN_WRITE=1 and review their "
	       "diff.";
}
