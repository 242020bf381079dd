{"tag":"ZerdakVerifi","name":"官方实名认证","version":"1.0"}
