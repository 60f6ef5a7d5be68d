
42€âÏªU
base.pak3@af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262 €(€ 
maps.pak12€
windows_x86_641.2.0client/game-1.2.0.zip"@0000000000000000000000000000000000000000000000000000000000000000(M2bin/game.exe2:
linux_x86_641.2.0client/game-1.2.0.tar.zst2bin/game