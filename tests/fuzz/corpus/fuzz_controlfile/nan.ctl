kappa = nan
alpha = inf
ncatG = -1e300
Small_Diff = -1
