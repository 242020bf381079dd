{"tag":"AlipayVerifi","name":"支付宝身份认证","version":"1.0"}
