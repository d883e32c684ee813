-- A small free-roam game mode: two teams to spawn with, cars and pickups
-- around the spawn, a beach area, a few chat commands and a tip now and
-- then. The server runs this file from its working directory at start-up,
-- before it starts listening, so the settings below are the ones it starts
-- with.

setServerName("YOX Sample Server")
setModeName("Sample Mode")
setMaxPlayers(32)

-- Chat colours: red, green, blue, alpha.
local WHITE = {255, 255, 255, 255}
local YELLOW = {255, 220, 0, 255}
local GREY = {170, 170, 170, 255}

local function say(player, text, colour)
	local c = colour or WHITE
	outputChatBox(player, text, c[1], c[2], c[3], c[4])
end

local function sayAll(text, colour)
	local c = colour or WHITE
	outputChatBox(text, c[1], c[2], c[3], c[4])
end

-- The world ---------------------------------------------------------------

-- Spawn classes: a name, three bytes, seven numbers and an interior, which
-- the server hands to the game clients as they are (docs/scripting.md,
-- addSpawnClass); each member is a skin, a spawn point and up to three
-- weapons.
local police = addSpawnClass("Police", 0, 0, 0, -657, 762, 11, -650, 760, 11, 90, 0)
addClassMember(police, 1, -657.1, 762.5, 11.6, 90, 17, 150, 19, 40, 0, 0)
addClassMember(police, 2, -655.0, 765.0, 11.6, 90, 17, 150, 23, 300, 0, 0)
local civilians = addSpawnClass("Civilians", 0, 0, 0, 80, -1400, 10, 85, -1410, 10, 0, 0)
addClassMember(civilians, 30, 80.5, -1400.2, 10.5, 0, 5, 1, 0, 0, 0, 0)
addClassMember(civilians, 35, 83.0, -1402.0, 10.5, 0, 2, 1, 17, 60, 0, 0)

-- Cars by the spawn points.
local cars = {
	{141, -640.0, 760.0, 11.0, 90, 3, 1},  -- Infernus
	{159, -640.0, 770.0, 11.0, 90, 5, 5},  -- Banshee
	{191, 90.0, -1395.0, 10.4, 0, 1, 1},   -- PCJ 600
	{150, 95.0, -1395.0, 10.4, 0, 6, 6},   -- Taxi
}
for _, car in ipairs(cars) do
	createVehicle(car[1], car[2], car[3], car[4], car[5], car[6], car[7])
end
setVehicleRespawnDelay(120000)

-- Pickups: two weapons, some cash, and a checkpoint with an icon.
createGlobalWeaponPickup(26, 200, -660.0, 750.0, 11.2)
createGlobalWeaponPickup(19, 30, 75.0, -1410.0, 10.5)
local cashPickup = createGlobalCashPickup(500, 100.0, -1390.0, 10.5)
createGlobalCheckpoint(120.0, -1450.0, 10.0, 3.0)
createGlobalIcon(120.0, -1450.0, 10.0, 5, 2, 0)

-- A man on the beach, and the beach itself.
local lifeguard = createStaticActor(40, 118.0, -1452.0, 10.5, 180, true)
setStaticActorName(lifeguard, "Lifeguard")
local beach = createArea(60.0, -1500.0, 0.0, 200.0, -1420.0, 50.0)

setServerWeather(0)
setServerTime(9, 0)

-- Events ------------------------------------------------------------------

function onPlayerConnect(player)
	sayAll(getPlayerName(player) .. " has joined the server.", GREY)
	say(player, "Welcome! Type /help for the commands.", YELLOW)
end

function onPlayerDisconnect(player, reason)
	local why = {[0] = "timed out", [1] = "left", [2] = "was banned", [3] = "was kicked"}
	sayAll(getPlayerName(player) .. " " .. (why[reason] or "left") .. ".", GREY)
end

function onPlayerSpawn(player)
	givePlayerCash(player, 250)
	gameTextForPlayer(player, "Welcome to the sample mode", 3000, 1)
end

function onPlayerDeath(player)
	givePlayerCash(player, -100)
end

function onPlayerEnterGlobalPickup(player, pickup)
	if pickup == cashPickup then
		say(player, "You found some cash.", YELLOW)
	end
end

function onPlayerEnterArea(player, area)
	if area == beach then
		say(player, "You are on the beach.", GREY)
	end
end

function onPlayerLeaveArea(player, area)
	if area == beach then
		say(player, "You left the beach.", GREY)
	end
end

-- Commands ----------------------------------------------------------------

function cmdHelp(player)
	say(player, "/pos  /car MODEL  /heal  /time  /weather 0-5", YELLOW)
end

function cmdPos(player)
	local x, y, z = getPlayerPos(player)
	say(player, string.format("You are at %.1f, %.1f, %.1f.", x, y, z))
end

function cmdCar(player, model)
	if not model then
		say(player, "Usage: /car MODEL (a number, or part of a name)", GREY)
		return
	end
	local id = tonumber(model) or getVehicleModelIDFromName(model)
	local name = getVehicleNameFromModelID(id)
	if not name then
		say(player, "There is no such car.", GREY)
		return
	end
	local x, y, z = getPlayerPos(player)
	if createVehicle(id, x + 3, y, z, getPlayerAngle(player), 1, 1) < 0 then
		say(player, "No room for another car.", GREY)
	else
		say(player, "Here is your " .. name .. ".")
	end
end

function cmdHeal(player)
	setPlayerHealth(player, 100)
	say(player, "Healed.")
end

function cmdTime(player)
	local hour, minute = getServerTime()
	say(player, string.format("It is %02d:%02d.", hour, minute))
end

function cmdWeather(player, weather)
	setServerWeather(strval(weather or "0"))
	sayAll(getPlayerName(player) .. " changed the weather.", GREY)
end

addCommand("/help", "cmdHelp")
addCommand("/pos", "cmdPos")
addCommand("/car", "cmdCar")
addCommand("/heal", "cmdHeal")
addCommand("/time", "cmdTime")
addCommand("/weather", "cmdWeather")

-- A tip every five minutes.
local tips = {
	"Cars left alone go back to where they were parked.",
	"The lifeguard on the beach has seen it all.",
	"Type /car infernus for a fast car.",
}
local nextTip = 1
function showTip()
	sayAll(tips[nextTip], YELLOW)
	nextTip = nextTip % #tips + 1
end
createTimer("showTip", 300000, 0)

outputConsole("Sample game mode loaded.")
