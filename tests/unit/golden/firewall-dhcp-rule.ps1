New-NetFirewallRule -DisplayName 'Nerolan KS - DHCP' -Group 'Nerolan Kill Switch' -Direction Outbound -Action Allow -Protocol UDP -LocalPort 68 -RemotePort 67 -Profile Any | Out-Null
