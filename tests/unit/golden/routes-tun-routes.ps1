$ErrorActionPreference = 'Stop'
$tunAlias = 'nerolan-tun'
$adapter = Get-NetAdapter -Name $tunAlias -ErrorAction Stop
if ($adapter.Status -ne 'Up') { throw "Интерфейс $tunAlias не поднят." }
$ifIndex = [int]$adapter.ifIndex
$ipInterface = Get-NetIPInterface -AddressFamily IPv4 -InterfaceIndex $ifIndex -ErrorAction Stop
if (-not $ipInterface) { throw "IPv4-интерфейс $tunAlias ещё не готов." }
foreach ($prefix in @('0.0.0.0/1', '128.0.0.0/1')) {
  Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
    Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
  New-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -NextHop '0.0.0.0' -RouteMetric 1 -PolicyStore ActiveStore -ErrorAction Stop | Out-Null
}
foreach ($prefix in @('0.0.0.0/1', '128.0.0.0/1')) {
  $route = Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
    Where-Object { $_.NextHop -eq '0.0.0.0' -and $_.RouteMetric -eq 1 } |
    Select-Object -First 1
  if (-not $route) { throw "Маршрут $prefix через $tunAlias не появился." }
}
Get-NetFirewallRule -ErrorAction SilentlyContinue |
  Where-Object {
    $_.DisplayName -like 'Nerolan Guard - *' -or
    $_.Group -eq 'Nerolan Leak Guard'
  } |
  Remove-NetFirewallRule -ErrorAction SilentlyContinue
New-NetFirewallRule -DisplayName 'Nerolan Guard - IPv6' -Group 'Nerolan Leak Guard' -Direction Outbound -Action Block -RemoteAddress '2000::/3' -Profile Any -ErrorAction Stop | Out-Null
New-NetFirewallRule -DisplayName 'Nerolan Guard - DNS UDP' -Group 'Nerolan Leak Guard' -Direction Outbound -Action Block -Protocol UDP -RemotePort 53 -RemoteAddress @('0.0.0.0-1.1.1.0', '1.1.1.2-8.8.8.7', '8.8.8.9-255.255.255.255', '::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff') -Profile Any -ErrorAction Stop | Out-Null
New-NetFirewallRule -DisplayName 'Nerolan Guard - DNS TCP' -Group 'Nerolan Leak Guard' -Direction Outbound -Action Block -Protocol TCP -RemotePort 53 -RemoteAddress @('0.0.0.0-1.1.1.0', '1.1.1.2-8.8.8.7', '8.8.8.9-255.255.255.255', '::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff') -Profile Any -ErrorAction Stop | Out-Null

