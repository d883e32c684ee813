-- Fills every global pool and the ten spawn classes, so that a join
-- downloads the largest world there can be.
local function fill(count, create)
	for i = 1, count do
		if create(i) < 0 then
			outputConsole("fullworld: a pool refused entry " .. i)
			return
		end
	end
end

fill(499, function(i) return createVehicle(130 + i % 30, i, i, 10, 0, 1, 2) end)
fill(50, function(i) return createGlobalCheckpoint(i, 0, 10, 3) end)
fill(100, function(i) return createGlobalCashPickup(100, i, 5, 10) end)
fill(1000, function(i) return createGlobalObject(1000 + i, i, i, 10, 0, 0, 0, 0) end)
fill(100, function(i) return createGlobalIcon(i, 10, 10, 1, 2, 0) end)
fill(100, function(i) return createStaticActor(20, i, 15, 10, 0, true) end)
for i = 1, 10 do
	addSpawnClass("Class " .. i, 0, 0, 0, i, 0, 10, 0, 0, 0, 0, 0)
end
outputConsole("fullworld: filled")
