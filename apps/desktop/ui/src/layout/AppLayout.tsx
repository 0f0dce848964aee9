import { Outlet } from '@tanstack/react-router';
import { Titlebar } from './Titlebar';
import { UpdateBanner } from './UpdateBanner';
import { Sidebar } from './Sidebar';
import { ProgressSheet } from './ProgressSheet';

export function AppLayout() {
  return (
    <div className="app">
      <Titlebar />
      <UpdateBanner />
      <div className="app-body">
        <Sidebar />
        <main className="main">
          <Outlet />
        </main>
      </div>
      <ProgressSheet />
    </div>
  );
}
