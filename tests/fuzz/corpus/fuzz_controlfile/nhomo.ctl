nhomo = 4
model = 4
method = 1
clock = 2
