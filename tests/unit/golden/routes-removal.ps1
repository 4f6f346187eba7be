$ErrorActionPreference = 'Continue'
$tunAlias = 'nerolan-tun'
$adapter = Get-NetAdapter -Name $tunAlias -ErrorAction SilentlyContinue
if ($adapter) {
  $ifIndex = [int]$adapter.ifIndex
  foreach ($prefix in @('0.0.0.0/1', '128.0.0.0/1')) {
    Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
      Where-Object { $_.RouteMetric -eq 1 } |
      Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
  }
}
Get-NetFirewallRule -ErrorAction SilentlyContinue |
  Where-Object {
    $_.DisplayName -like 'Nerolan Guard - *' -or
    $_.Group -eq 'Nerolan Leak Guard'
  } |
  Remove-NetFirewallRule -ErrorAction SilentlyContinue
$serverRoutes = ConvertFrom-Json @'
{server_routes_json}
'@
foreach ($route in $serverRoutes) {
  Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $route.prefix -InterfaceIndex ([int]$route.interface_index) -ErrorAction SilentlyContinue |
    Where-Object { $_.NextHop -eq $route.next_hop -and $_.RouteMetric -eq 1 } |
    Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
}
$serverPrefixes = ConvertFrom-Json @'
{server_prefixes_json}
'@
foreach ($prefix in $serverPrefixes) {
  Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -ErrorAction SilentlyContinue |
    Where-Object { $_.InterfaceAlias -ne $tunAlias -and $_.NextHop -ne '0.0.0.0' -and $_.RouteMetric -eq 1 } |
    Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
}

