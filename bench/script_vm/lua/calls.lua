local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({count = 0}, Counter) end
function Counter:inc() self.count = self.count + 1 end
local c = Counter.new()
for _ = 1, 10000000 do c:inc() end
print(c.count)
