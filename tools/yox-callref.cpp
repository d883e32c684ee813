// Prints the call reference, docs/calls.md, from the call table.
#include <cstdio>

#include "game/calls/CallText.h"

int main()
{
	std::string reference = Calls::CallReference();
	std::fwrite(reference.data(), 1, reference.size(), stdout);
	return 0;
}
