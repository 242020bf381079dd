{"tag":"Alipay","name":"支付宝网页支付","version":"1.0"}
