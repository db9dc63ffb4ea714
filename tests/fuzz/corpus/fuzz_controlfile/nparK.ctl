nparK = 3
alpha = 0
nhomo = 0
model = 7
