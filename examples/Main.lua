-- A minimal game mode: names the server and says so on the console.
-- The server runs this file from its working directory at start-up, before
-- it starts listening, so the settings below are the ones it starts with.

setServerName("YOX Sample Server")
setModeName("Sample Mode")
setMaxPlayers(32)

outputConsole("Sample game mode loaded.")
