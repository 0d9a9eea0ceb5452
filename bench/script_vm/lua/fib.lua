local Fib = {}
function Fib.fib(n) if n < 2 then return n end return Fib.fib(n - 1) + Fib.fib(n - 2) end
print(Fib.fib(32))
