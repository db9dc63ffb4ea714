bootstrap = 100
ndata = 0
runmode = 3
nparK = 2
