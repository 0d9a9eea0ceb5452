local Tree = {}
Tree.__index = Tree
function Tree.new(l, r) return setmetatable({left = l, right = r}, Tree) end
function Tree.make(d)
  if d > 0 then return Tree.new(Tree.make(d - 1), Tree.make(d - 1)) end
  return Tree.new(nil, nil)
end
function Tree:check()
  if self.left == nil then return 1 end
  return 1 + self.left:check() + self.right:check()
end
print(Tree.make(16):check())
