#ifndef YOX_PINGREPLY_H
#define YOX_PINGREPLY_H

// Rebuilds the server-browser reply from the settings and the player pool
// and hands it to the game peer. Call after every change it shows.
void UpdateOfflinePingResponse();

// The form of a joining name: 3 to 14 characters, no '-'. 1 or 0.
int IsValidPlayerName(const char *name);
// Whether an active player has this name, letters compared without case
// over 24 characters. 1 or 0.
int IsNameInUse(const char *name);

#endif
