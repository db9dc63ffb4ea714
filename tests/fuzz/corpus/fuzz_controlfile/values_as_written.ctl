seqfile = my file.phy# c
outfile = o3.txt*x
noisy = 3#
kappa=2
KAPPA = 3
alpha = 0.5 0.7
ncatG = 4.7
