{"tag":"AliyunSMS","name":"阿里云短信","version":"1.0"}
