New-NetFirewallRule -DisplayName 'Nerolan KS - TUN' -Group 'Nerolan Kill Switch' -Direction Outbound -Action Allow -InterfaceAlias 'nerolan-tun' -Profile Any | Out-Null
