seqfile = a.phy
model = 9 [2 (TC CT) (AG)]
noisy = 9
