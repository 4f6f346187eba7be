// The statistics page: its content fills this slot.
export default function StatisticsPage() {
  return <div className="statistics-page" />;
}
