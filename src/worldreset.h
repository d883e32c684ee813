#ifndef YOX_WORLDRESET_H
#define YOX_WORLDRESET_H

// Creates every world object behind its global pointer, in start-up order,
// the script host and the network game included. Each global is set as soon
// as its object exists: later constructors may look at earlier ones.
void CreateWorldObjects();

// The world part of a game-mode restart: every world object but the script
// host and the network game is deleted and created anew, in start-up order;
// then the network game replaces its pools and drops the script host.
void ReinitialiseGlobals();

#endif
